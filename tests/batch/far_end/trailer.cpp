/*
 * Maps a piece's status byte, by one stateless switch, to its fate, reason and whether the kept
 * part goes.
 */
#include "trailer.h"

namespace farend {

StatusMeaning MeaningOf(std::uint8_t status) {
  switch (status) {
    case kAsListed: return {StatusMeaning::Good, {}, false};
    case kChanged: return {StatusMeaning::Withdrawn, "it changed while it was read", true};
    case kMayNotRead: return {StatusMeaning::Failed, "the sender may not read it", true};
    case kGone: return {StatusMeaning::Withdrawn, "it was gone when the sender came to read it", true};
    case kCouldNotRead: return {StatusMeaning::Failed, "the sender could not read it", true};
    // Dropping the part makes the next round send the file whole.
    case kNotBeginning: return {StatusMeaning::Damaged, {}, true};
    // Unlisted values, such as 5, count as damaged but keep the part.
    default: return {StatusMeaning::Damaged, {}, false};
  }
}

}  // namespace farend
