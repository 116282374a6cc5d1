// Reading a password from the controlling terminal with echo off.
#pragma once

#include <optional>
#include <string>

// Asks on the terminal, twice so that a typing slip cannot scramble a file
// with a password nobody knows; nullopt and the reason when there is no
// terminal or the two answers differ.
std::optional<std::string> askPassword(std::string& error);
