#pragma once
// Installs the transfer workers' factories in the session tabs (the sessions library cannot name
// the workers). Called once at start-up, before the window exists; the first worker started
// also makes the program's end stop the workers that still run.

#include "workers/UWrkFTPS.h"

void RegisterTransferWorkers();
