// The live relay: the state and media documents, the state's version,
// the viewer table and the connection info.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "http.h"
#include "json.h"

// Sets the state to "null" before the first request; the media ("{}")
// and the version (0) hold their first values from load.
void relayStart();

// The address at which other devices open the screen page, for one of the
// laptop's LAN addresses and the port served.
std::string screenUrl(std::string_view ip);

// The version a poller holds, from the text of its "v" parameter.
int64_t pollVersion(std::string_view text);

// Records that host polled now. Hosts are told apart by their text, which
// is at most 63 bytes for any socket's address; a longer text counts as
// the empty host.
void stamp(std::string_view host);
// Hosts whose last poll is younger than the viewer window.
int64_t viewerCount();

void postState(Answer& w, Request& r);
void postMedia(Answer& w, Request& r);
void getState(Answer& w, Request& r);
void getMedia(Answer& w, Request& r);
void getInfo(Answer& w, Request& r);
