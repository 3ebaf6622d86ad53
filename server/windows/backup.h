// The backup store: timestamped copies of posted documents in bkDir,
// the newest 60 kept, and its three routes (the operator's alone; the
// route table tests that).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "request.h"

// The backups' folder, fixed at start-up and only read afterwards; made
// by the first save.
extern std::filesystem::path bkDir;

// "kalvori_" then one or more of [A-Za-z0-9_-], then ".json", nothing else.
bool bkNameOk(std::string_view name);
// why without every byte outside a-z and "-", cut to 16 bytes.
std::string bkReason(std::string_view why);

// Writes body as a new backup, "kalvori_<local time>[_<bkReason(why)>].json"
// into name, and prunes to the newest 60; false with err when the folder
// cannot be made or the file cannot be written (no part of it is left).
bool bkSave(const std::string& body, std::string_view why, std::string& name, std::string& err);
// Names of all backups in bkDir, descending byte order; empty on failure.
std::vector<std::string> bkList();

// POST /backup?why=...: saves the body; 200 with {"dir","f"}, 500 when
// it cannot be written.
void postBackup(Answer& w, Request& r);
// GET /backups: {"dir","files":[{"f","size","t"}...]}, newest first, t in
// milliseconds since 1970.
void getBackups(Answer& w, Request& r);
// GET /backup?f=name: the backup's bytes; 400 for a name that is no
// backup's, 404 when there is none.
void getBackup(Answer& w, Request& r);
