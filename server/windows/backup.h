// The backup store: timestamped copies of posted documents in bkDir,
// the newest 60 kept.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http.h"

// "kalvori_" then one or more of [A-Za-z0-9_-], then ".json", nothing else.
bool bkNameOk(std::string_view name);
// why without every byte outside a-z and "-", cut to 16 bytes.
std::string bkReason(std::string_view why);

// Writes body as a new backup and prunes; false with err when the folder
// cannot be made or the file cannot be written.
bool bkSave(const std::string& body, std::string_view why, std::string& name, std::string& err);
// Names of all backups in bkDir, descending byte order; empty on failure.
std::vector<std::string> bkList();

void postBackup(Answer& w, Request& r);
void getBackups(Answer& w, Request& r);
void getBackup(Answer& w, Request& r);
