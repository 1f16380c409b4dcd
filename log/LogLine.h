#pragma once
// Pure text rules of a log line: every entry is one line, whatever its text holds.
//
// Control characters (C0, DEL and the C1 range) inside a text are written as escapes ("\n",
// "\r", "\t", "\x1b", "\u009b"), so no text can end a line or start one that looks like a dated
// entry, and a terminal showing the log is never driven by it. A byte that does not belong to a
// well-formed UTF-8 character is written as "\xHH", so every line is valid UTF-8. Texts are cut
// only between characters.
#include <cstddef>

// Appends text (textLength bytes) to line[length..], escaped, as far as it fits below limit;
// never cuts a character or an escape. Answers the new length.
size_t AppendEscapedLogText(char* line, size_t length, size_t limit, const char* text, size_t textLength);

// The largest prefix of text no longer than maxLength that does not end inside a UTF-8 character.
size_t Utf8PrefixLength(const char* text, size_t length, size_t maxLength);
