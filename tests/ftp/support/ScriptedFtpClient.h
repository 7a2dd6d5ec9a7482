#pragma once
// The client side of the scripted-server tests: a client set up the way every script expects.

#include <memory>
#include <string>

#include "ftp/CvSimpleFTPSClient.h"
#include "support/ScriptedFtpServer.h"

// A plain client for `srv`: no TLS, passive, no FEAT, user "u" with password "p", 10 s waits.
std::unique_ptr<TCvSimpleFTPSClient> ScriptedClient(const TScriptedFtpServer& srv, bool v6 = false);
// ScriptedClient, connected and logged in.
std::unique_ptr<TCvSimpleFTPSClient> LoggedInClient(const TScriptedFtpServer& srv);
// Closes the client (QUIT) and waits for the script; returns "" or the script's failure.
std::string CloseAndJoin(TCvSimpleFTPSClient& c, TScriptedFtpServer& srv);
