// The HTTP front: the route table, the page files and the manifest. The
// connection engine (engine.h) hands each request to handler.
#pragma once

#include <filesystem>

#include "request.h"

// The folder of the page files, fixed at start-up and only read afterwards.
extern std::filesystem::path baseDir;

// Routes one request by its method and exact path; fills exactly one
// answer. A POST body has been read whole before, whatever the path.
void handler(Answer& w, Request& r);
