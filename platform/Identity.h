#pragma once
// Identifiers of the agent and of the programs it talks to, kept in one place.

namespace Identity {

inline constexpr const char* kAgentIdentifier = "com.corvane.monitor"; // D-Bus service name
inline constexpr const char* kDaemonIdentifier = "com.corvane.daemon";
inline constexpr const char* kMainApplicationIdentifier = "com.corvane.raid";
inline constexpr const char* kMainApplicationDefaultsDomain = "com.corvane.raid";
inline constexpr const char* kMainApplicationProcessName = "Corvane";
inline constexpr const char* kAgentDisplayName = "Corvane Monitor";
inline constexpr const char* kMakerWebHost = "www.corvane.com";
inline constexpr const char* kMakerSupportHost = "support.corvane.com";
inline constexpr const char* kVersionsListURL = "https://www.corvane.com/updates/CurrentVersions.xml";

} // namespace Identity
