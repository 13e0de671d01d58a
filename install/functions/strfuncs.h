// The script's string functions (@STRLEN ... @STRTOINT): the text rules as
// plain functions, and the handlers that read their arguments from the
// script. Counts and positions are 16-bit arguments read as signed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct Project;
struct Variable;

std::string strhead(std::string_view text, std::int16_t n);
std::string strtail(std::string_view text, std::int16_t n);
std::string strmid(std::string_view text, std::int16_t start, std::int16_t count);
std::string strdel(std::string_view text, std::int16_t start, std::int16_t count);
// The character at position i (limited to 0 ... length); 0 at the length.
std::uint8_t strindex(std::string_view text, std::int16_t i);
std::int32_t strfind(std::string_view text, std::string_view pattern);
std::int32_t strrfind(std::string_view text, std::string_view pattern);
std::string strtoken(std::string_view text, std::int16_t n, std::string_view delimiters = " \t");
std::int32_t strtoint(std::string_view text);

void f_strlen(Project& project, int handle, Variable& self);
void f_strhead(Project& project, int handle, Variable& self);
void f_strtail(Project& project, int handle, Variable& self);
void f_strmid(Project& project, int handle, Variable& self);
void f_strdel(Project& project, int handle, Variable& self);
void f_strindex(Project& project, int handle, Variable& self);
// @STRFIND and @STRRFIND, told apart by the name.
void f_strfind(Project& project, int handle, Variable& self);
void f_strtoken(Project& project, int handle, Variable& self);
void f_strtoint(Project& project, int handle, Variable& self);
