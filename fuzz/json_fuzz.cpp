// Every JSON path this CPU runs against the plain readings: the same
// answer on validity, and for a valid document the same poll document.
// Documents that are not valid are written out too, for the sanitizers to
// watch every read and write.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "json.h"
#include "json_paths.h"
#include "jsonref.h"

static void fail(const char* path, const char* what, std::string_view doc) {
  fprintf(stderr, "%s path: %s on %zu bytes\n", path, what, doc.size());
  abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view doc(reinterpret_cast<const char*>(data), size);
  bool valid = jsonref::Reader::valid(doc);
  std::string expect = valid ? "x{\"data\":" + jsonref::pollData(doc) + ",\"v\":-7}" : "";
  for (const JsonPath* path : jsonPaths()) {
    if (!path->runs()) continue;
    if (path->valid(doc) != valid) fail(path->name, valid ? "refuses a valid document" : "accepts an invalid one", doc);
    std::string out = "x";
    pollDocWith(*path, out, doc, -7);
    if (valid && out != expect) fail(path->name, "writes another poll document", doc);
  }
  // Over a room of some size that holds other bytes, as a poll makes it.
  std::string over(size % 97, '#');
  pollDocOver(over, doc, -7);
  if (valid && over != std::string_view(expect).substr(1))
    fail("the chosen", "writes another poll document over its room", doc);
  return 0;
}
