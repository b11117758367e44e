#pragma once

namespace ostrel {

class XMLBrowser;
class veCam;

// Puts the tree's cursor on the camera's SubNode, found by its location path, else its instance path,
// else its serial number; false when none of them is in the report.
bool FindCameraNode(XMLBrowser& tree, const veCam& camera);

}  // namespace ostrel
