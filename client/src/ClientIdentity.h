#pragma once
// The client identity of the interface program (ClientContext of the core
// library), its user agent and its download folder, filled once at start-up.
#include <string>

// The raw device id: config.ini's "DeviceId" (section with the empty name),
// else "Tandel-{" + the MAC address of the first network adapter + "}".
std::string RawDeviceId();
// "vornhold-nimbra-pc;" + raw id + ";" + version.
std::string MakeDeviceId(const std::string& rawId, const std::string& version);
// Fills ClientContext, the user agent and the download folder; `commandLine`
// goes into the start line of the log. Needs the INI settings set up.
void InitClientIdentity(const std::string& executablePath, const std::string& commandLine);
