// The writer of the server's own JSON strings: its output is one valid JSON
// string in valid UTF-8 that reads back as the input, with U+FFFD for each
// byte that is not UTF-8; an object around it is valid JSON too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json.h"
#include "jsonref.h"

static void fail(const char* what) {
  fprintf(stderr, "jsonString: %s\n", what);
  abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out, text;
  jsonString(out, in);
  if (!jsonref::validUtf8(out)) fail("output is not valid UTF-8");
  if (!jsonref::Reader::stringText(out, text)) fail("output is not one JSON string");
  if (text != jsonref::replaceInvalid(in)) fail("output does not read back as the input");
  for (char c : out)
    if (c == '<' || c == '>' || c == '&') fail("output holds < > or & unescaped");
  if (out.find("\xe2\x80\xa8") != out.npos || out.find("\xe2\x80\xa9") != out.npos) fail("output holds U+2028/9 raw");
  std::string object = jsonObject({{in, out}, {"v", "1"}});
  if (!jsonref::Reader::valid(object)) fail("object is not valid JSON");
  return 0;
}
