#pragma once
// The command handlers, by topic; the table in CommandTable.cpp names them. Each parses its own
// arguments first (a usage error wins over an absent agent), then checks the agent link when it
// has one.
#include "CommandTable.h"

namespace Ctl {

// AgentCommands.cpp: single settings, driver settings and operation records handed to the agent.
int setPreferenceCommand(Invocation& invocation, const QStringList& args);
int readDriverPreferencesCommand(Invocation& invocation, const QStringList& args);
int operationCommand(Invocation& invocation, const QStringList& args);

// EmailCommands.cpp
int testEmailCommand(Invocation& invocation, const QStringList& args);
int pushEmailSettingsCommand(Invocation& invocation, const QStringList& args);
int cancelEmailCommand(Invocation& invocation, const QStringList& args);
int configureEmailCommand(Invocation& invocation, const QStringList& args);
int scramblePasswordCommand(Invocation& invocation, const QStringList& args);

// DialogCommands.cpp
int dialogsCommand(Invocation& invocation, const QStringList& args);
int pressCommand(Invocation& invocation, const QStringList& args);

// UpdateCommands.cpp
int updateCommand(Invocation& invocation, const QStringList& args);

// StatusCommand.cpp
int statusCommand(Invocation& invocation, const QStringList& args);

// SmartCommand.cpp
int smartCommand(Invocation& invocation, const QStringList& args);

} // namespace Ctl
