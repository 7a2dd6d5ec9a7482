/*
 * Builds clients for TScriptedFtpServer scripts. ScriptedClient sets the fields every script
 * assumes, LoggedInClient adds the Open and Login that TScriptSession::Login answers, and
 * CloseAndJoin ends the client before collecting the script's result.
 */
#include "support/ScriptedFtpClient.h"

std::unique_ptr<TCvSimpleFTPSClient> ScriptedClient(const TScriptedFtpServer& srv, bool v6) {
  auto c = std::make_unique<TCvSimpleFTPSClient>();
  c->SetAddress(v6 ? "::1" : "127.0.0.1");
  c->UseIPv6 = v6;
  c->Port = srv.Port();
  c->Username = "u";
  c->Password = "p";
  c->UseSSL = false;
  c->UseFEATCmd = false;
  c->PassiveMode = true;
  c->TransferTimeout = 10000;
  return c;
}

std::unique_ptr<TCvSimpleFTPSClient> LoggedInClient(const TScriptedFtpServer& srv) {
  auto c = ScriptedClient(srv);
  c->Open();
  c->Login();
  return c;
}

std::string CloseAndJoin(TCvSimpleFTPSClient& c, TScriptedFtpServer& srv) {
  // Closing comes before Join so that the script's final reads can complete.
  c.Close(false);
  return srv.Join();
}
