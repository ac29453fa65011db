// The agent's own COM modules, which `hearthline register` and `unregister` handle after the library.
#pragma once

// The agent's own COM modules, loaded from the agent's folder (AgentFolder).
inline constexpr const char16_t* kAgentModules[] = {u"QamPowerService.so", u"QamTransport.so"};
