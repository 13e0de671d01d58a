// The menu blocks that fill the user's selections (install/core/selections.h):
// @GetGroups, @GetOption, @GetOption2.
#pragma once

#include <cstdint>

#include "install/core/selections.h"

struct Project;

// @GetGroups text... [@CheckBox] { @Set letter = "item" | @Prompt = "..." } @EndGroups
void get_groups(int& handle, Project& project);
// @GetOption text... [@CheckBox] { @Option number = "item" } @EndOption
void get_options(int& handle, Project& project);
// As @GetOption; the menu opens on the item chosen last time.
void get_options2(int& handle, Project& project);
// The item last chosen in a @GetOption2 menu.
int& highcursor();
