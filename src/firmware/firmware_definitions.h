#pragma once

#include <string>

namespace ostrel {

class IssueList;
class veCam;

// The firmware definitions file, relative to the working folder.
inline constexpr const char* kFirmwareDefinitionsFile = "tools/fw_update_tools_map.xml";

// Replaces the camera's programming steps with those of the first series whose name expression is found
// in the camera's model name. Every failure prints its line, raises issue 2005 and leaves the list empty.
void ParseFirmwareDefinitions(veCam& camera, IssueList& issues,
                              const std::string& file = kFirmwareDefinitionsFile);

}  // namespace ostrel
