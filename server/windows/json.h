// JSON: the test of posted documents, the poll document written from the
// state, and the writing of the server's own answers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

// One JSON text: one value between optional white space, nesting at most
// 10,000 levels, string bytes not tested as UTF-8. Does not recurse.
bool jsonValid(std::string_view doc);

// Appends {"data":<doc compacted, <>& and U+2028/9 escaped in strings>,"v":v}.
// For a doc that did not pass jsonValid the text appended is unspecified,
// but nothing outside doc and out is read or written.
void pollDoc(std::string& out, std::string_view doc, int64_t v);
// pollDoc written over out from its start: out ends as the poll document
// alone, and the bytes it held are the writer's room, which it need not
// fill (pollRoom's worth of them, made before a lock is taken, keeps the
// allocation and the fill outside the lock).
void pollDocOver(std::string& out, std::string_view doc, int64_t v);
// The room pollDoc asks of out for a doc of n bytes, most often enough:
// with it reserved beforehand, pollDoc does not allocate.
size_t pollRoom(size_t n);

// JSON writing: a string with the server's escapes (bytes that are not
// UTF-8 become U+FFFD), and an object whose members (name, encoded value)
// are put in ascending byte order of names.
void jsonString(std::string& out, std::string_view s);
std::string jsonObject(std::initializer_list<std::pair<std::string_view, std::string>> members);
std::string jsonStr(std::string_view s);
