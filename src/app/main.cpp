/*
 * Registers the transfer workers before the application starts, then returns its exit status.
 */
#include "app/lib/UAppMain.h"
#include "workers/URegisterWorkers.h"

int main(int argc, char** argv) {
  RegisterTransferWorkers();
  return RunQuillvane(argc, argv);
}
