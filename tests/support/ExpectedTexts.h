#pragma once

// Texts the library writes that differ between the platforms, written out
// by hand for the tests: those with Chinese characters or the full-width
// comma (UTF-8 on Linux, GBK on Windows), and the keep-alive defaults of the
// socket line (seconds on Linux, milliseconds on Windows), the log's path
// separator and the socket error numbers.
namespace testing_support {

// Error text of a received package that no table knows (code 3015).
extern const char kUnknownResponseText[];
// Start of the log line of a dropped frame of an unknown FTD type; the type
// follows as ",type:<n>".
extern const char kDropUnknownFrameText[];
// The socket settings line of a connect with the default keep-alive.
extern const char kDefaultSetSockLine[];
// The separator the log puts between its directory and its file name.
extern const char kLogPathSeparator[];
// The two error numbers a send may log once the peer has closed.
extern const int kPeerGoneSendErrors[2];

}  // namespace testing_support
