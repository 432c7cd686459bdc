#pragma once

#include <string>
#include <string_view>

// MD5 digest as 32 lowercase hex characters: the form in which the client sends
// IDs, passwords and (for account deletion) the e-mail address.
std::string md5hex(std::string_view data);
// True for exactly 32 lowercase hex characters.
bool ismd5hex(std::string_view text);
// Lowercase hex of `bytes` random bytes from OpenSSL's generator.
std::string randomhex(size_t bytes);
// Equality that takes the same time wherever the first difference lies.
bool sametext(std::string_view a, std::string_view b);

// Slow salted hash of a password digest for storage, and its check.
std::string makepasswordrecord(std::string_view pwdhash);
bool checkpasswordrecord(std::string_view record, std::string_view pwdhash);
// Fast digest used to remember a successful check without keeping the secret.
std::string quickdigest(std::string_view a, std::string_view b);
