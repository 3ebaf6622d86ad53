// The live relay: the state and media documents, the state's version,
// the viewer table and the connection info.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "http.h"
#include "json.h"

extern std::shared_ptr<const std::string> state;
extern int64_t version;
extern std::shared_ptr<const std::string> media;
extern std::mutex stateMu;

// The version a poller holds, from the text of its "v" parameter.
int64_t pollVersion(std::string_view v);

// Records that host polled now.
void stamp(const std::string& host);
// Hosts whose last poll is younger than the viewer window.
int64_t viewerCount();

void postState(Answer& w, Request& r);
void postMedia(Answer& w, Request& r);
void getState(Answer& w, Request& r);
void getMedia(Answer& w, Request& r);
void getInfo(Answer& w, Request& r);
