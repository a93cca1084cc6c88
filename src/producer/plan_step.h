// A plan of TAVRO PRODUCER as the rest of the program holds it: its command steps, notes and
// reply. Kept apart from the parser's header so that the application object can hold a plan
// without the parser's vocabulary. Plain data.
#pragma once

#include <string>
#include <vector>

namespace tavro {

// One command to run: the command line is `command`, one space and `argument`.
struct PlanStep {
    std::string command;
    std::string argument;
    std::string label;  // Spanish description shown in the plan

    bool operator==(const PlanStep&) const = default;
};

// The parser's result. Never returned with no steps, no notes and an empty reply.
struct ProducerPlan {
    std::vector<PlanStep> steps;
    std::vector<std::string> notes;  // what was left out, or what the plan will do
    std::string reply;               // help, greeting, or the answer to an empty result
};

}  // namespace tavro
