/*
 * Compares a request's method and exact path with a fixed list and fills one answer from a page
 * file, the manifest or another unit's route function. Routes kept for the operator are tested in
 * the list itself, before the route function runs; the backup functions make no such test of their
 * own. Page files are looked up in baseDir on each request, so it must be set before the first
 * one.
 */
#include "http.h"

#include <string>

#include "backup.h"
#include "json.h"
#include "netcheck.h"
#include "platform.h"
#include "relay.h"

std::filesystem::path baseDir;

// ---------------------------------------------------------------- page files and manifest

static constexpr std::string_view htmlType = "text/html; charset=utf-8";

// The callers pass fixed names, never the request's path, so a request cannot choose which file is
// read. A file that cannot be read gives 404 with a text that names it.
static void file(Answer& w, const char* name, std::string_view type) {
  std::string body;
  if (!readFile((baseDir / name).lexically_normal(), body))
    return send(w, 404, "Λείπει το " + std::string(name) + " από τον φάκελο.", "text/plain; charset=utf-8");
  send(w, 200, std::move(body), type);
}

// Looks at the remote address alone, unlike the routes that ask fromOperator. Other devices are
// sent on to /screen; the fields are set by hand because the answer needs a location.
static void operatorPage(Answer& w, Request& r) {
  if (isOperator(r.remote)) return file(w, "kalvori.html", htmlType);
  w.status = 302;
  w.location = "/screen";
  w.type = htmlType;
  w.text = "<a href=\"/screen\">Found</a>.\n\n";
  w.doc.reset();
}

static void manifest(Answer& w) {
  std::string icon = jsonObject({{"purpose", jsonStr("any maskable")},
                                 {"sizes", jsonStr("512x512")},
                                 {"src", jsonStr("/icon.png")},
                                 {"type", jsonStr("image/png")}});
  // jsonObject takes values as encoded JSON, so the icons array is put together as text and plain
  // strings go through jsonStr. It also sorts the members, so their order here does not matter.
  send(w, 200,
       jsonObject({{"background_color", jsonStr("#00472f")},
                   {"display", jsonStr("fullscreen")},
                   {"icons", "[" + icon + "]"},
                   {"name", jsonStr("Καλβόρι · Οθόνη")},
                   {"orientation", jsonStr("any")},
                   {"scope", jsonStr("/")},
                   {"short_name", jsonStr("Καλβόρι")},
                   {"start_url", jsonStr("/screen")},
                   {"theme_color", jsonStr("#00472f")}}),
       "application/manifest+json; charset=utf-8");
}

// ---------------------------------------------------------------- the route table

static constexpr std::string_view refusal = "Only the operator computer can update the screen";

// The first match returns, so a request gets one answer. A path known only for the other method
// falls to that method's 404, as POST /screen does; 405 is for methods other than GET and POST,
// HEAD included.
void handler(Answer& w, Request& r) {
  const std::string& p = r.path;
  if (r.method == "GET") {
    if (p == "/" || p == "/index.html" || p == "/kalvori.html") return operatorPage(w, r);
    if (p == "/screen" || p == "/screen.html") return file(w, "screen.html", htmlType);
    if (p == "/state") return getState(w, r);
    if (p == "/icon.png") return file(w, "icon.png", "image/png");
    if (p == "/manifest.json") return manifest(w);
    if (p == "/media") return getMedia(w, r);
    if (p == "/backups") return fromOperator(r) ? getBackups(w, r) : send(w, 403, "Forbidden", plainType);
    if (p == "/backup") return fromOperator(r) ? getBackup(w, r) : send(w, 403, "Forbidden", plainType);
    if (p == "/info") return getInfo(w, r);
    if (p == "/network") return fromOperator(r) ? getNetwork(w, r) : send(w, 403, "Forbidden", plainType);
    if (p == "/screens") return fromOperator(r) ? getScreens(w, r) : send(w, 403, "Forbidden", plainType);
    return send(w, 404, "Not found", plainType);
  }
  if (r.method == "POST") {
    // The body has been read by now, whatever the path.
    if (p == "/backup") return fromOperator(r) ? postBackup(w, r) : send(w, 403, "Forbidden", plainType);
    if (p == "/network/firewall") return fromOperator(r) ? postFirewallFix(w, r) : send(w, 403, "Forbidden", plainType);
    if (p == "/network/settings")
      return fromOperator(r) ? postNetworkSettings(w, r) : send(w, 403, "Forbidden", plainType);
    // These two refusals carry a full sentence where the others say "Forbidden"; the RouteTable
    // test compares both texts.
    if (p == "/state") return fromOperator(r) ? postState(w, r) : send(w, 403, std::string(refusal), plainType);
    if (p == "/media") return fromOperator(r) ? postMedia(w, r) : send(w, 403, std::string(refusal), plainType);
    return send(w, 404, std::string(), plainType);
  }
  send(w, 405, std::string(), plainType);
}
