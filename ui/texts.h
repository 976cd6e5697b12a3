// The window's own texts: captions, the file-name box's mask and the
// status text of a file choice. The port and transfer messages live with
// the operations that show them.
#pragma once

namespace morvane::ui {

inline constexpr const char* kWindowCaption = "Morvane";

// The file list's mask; "*.*" names every file. It is also what the
// file-name box shows when no file is chosen.
inline constexpr const char* kFileMask = "*.*";

// Put behind the chosen file's name in the status label. (A choice that
// fails shows the send operation's "file not found" text.)
inline constexpr const char* kSelectedSuffix = " selected";

// Button captions ("&" marks the accelerator).
inline constexpr const char* kSendCaption = "Send";
inline constexpr const char* kReceiveCaption = "Receive";
inline constexpr const char* kCloseCaption = "&Close";

// The port combo box's text while no port is chosen.
inline constexpr const char* kPortPrompt = "Port";

// Captions beside the attribute boxes.
inline constexpr const char* kReadOnlyCaption = "Read Only";
inline constexpr const char* kHiddenCaption = "HiddenFiles";
inline constexpr const char* kSystemCaption = "System";
inline constexpr const char* kArchiveCaption = "Archive";

// Captions of the readings panel.
inline constexpr const char* kFileNameCaption = "File name:";
inline constexpr const char* kFileSizeCaption = "File size:";
inline constexpr const char* kBlockSizeCaption = "Size of block:";
inline constexpr const char* kBlockCountCaption = "Number of blocks:";
inline constexpr const char* kBlockRateCaption = "Block transfered at rate:";
inline constexpr const char* kFileRateCaption = "File transfered at rate:";
inline constexpr const char* kImplementationCaption = "Implementation:";
inline constexpr const char* kStatusCaption = "Status:";

// What the two lists' tool tips say of sending many files at once.
inline constexpr const char* kFileListTip =
    "Select several files (Ctrl+click, Shift+click) and press Send to send them together, verified, as one batch.";
inline constexpr const char* kDirectoryListTip =
    "Double-click a folder to open it. To send a folder with everything in it, right-click it "
    "(or highlight it and press the menu key or Shift+F10) and choose \"Send folder\".";

// The status when the operands of a batch cannot make one (the reason in
// the tool tip).
inline constexpr const char* kBatchNotSent = "Cannot send the batch";

// Title of the error box shown when the browser cannot enter a drive or directory.
inline constexpr const char* kBrowserErrorTitle = "Morvane";

}  // namespace morvane::ui
