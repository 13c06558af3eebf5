// The study's folder: made when missing, and the researcher's admin token kept there with
// mode 0600.
#pragma once

#include <string>

namespace morvane::server {

// The admin token of the folder's admin.token, made (256 random bits in hex) on the first
// start. False with a sentence in `fault` when the folder or the file cannot be made or read,
// or when the file may be read by others than its owner.
[[nodiscard]] bool AdminToken(const std::string& folder, std::string& token, std::string& fault);

}  // namespace morvane::server
