// --plan: where the installation pass would start, the plan is printed
// instead (text for a person, or one JSON document) and the run ends with
// exit code 0. One routine per section, so that a section is added by
// adding a routine to each table.
#pragma once

#include <string>

struct Project;

enum class PlanMode { kNone, kText, kJson };

// The mode the run was started in (set once by the start-up sequence).
PlanMode& plan_mode();

// The plan as text or as JSON.
std::string plan_text(Project& project);
std::string plan_json(Project& project);
