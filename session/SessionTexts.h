#pragma once

// Texts of the session that hold Chinese characters or the full-width comma:
// UTF-8 in the Linux build, GBK in the Windows build (the same characters,
// other bytes). One implementation file per platform.
namespace session_texts {

// Error-callback text of a received package no table knows (code 3015).
extern const char kUnknownResponse[];
// Log line of a dropped frame of an unknown FTD type; takes the type (%u).
extern const char kDropUnknownFrameFormat[];

}  // namespace session_texts
