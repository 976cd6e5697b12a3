// The transfer rates as text: fixed-point with 2 decimals and a precision of
// P significant digits, falling back to the shortest scientific form when
// the integer part needs more than P digits (1.2346E5).
#pragma once

#include <string>
#include <string_view>

namespace morvane {

// Precisions of the two rates the send operation shows.
inline constexpr int FileRatePrecision = 5;
inline constexpr int BlockRatePrecision = 6;

// The decimal separator of the process's current C locale (LC_NUMERIC), so
// that the window's choice of locale shows in the rates; "." when the locale
// gives none.
std::string LocaleDecimalPoint();

// `value` rounded half up to at most `precision` significant digits and at
// most 2 decimals, whichever keeps fewer; below 0.005 it is 0. Written as
// [-]digits<sep>dd while the integer part has at most `precision` digits,
// otherwise as d[<sep>ddd]E<power>. Infinite and NaN values give "INF",
// "-INF" and "NAN".
std::string RateText(double value, int precision, std::string_view decimalPoint);
std::string RateText(double value, int precision);

// Kibibytes per second for `bytes` moved in `milliseconds`; 0 when no time
// passed.
double RatePerSecondKiB(double bytes, long long milliseconds);

}  // namespace morvane
