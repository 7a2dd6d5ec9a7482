#pragma once
// Every loopback server fixture, for tests that use several.

#include "PeerCredentials.h"
#include "PeerLineClient.h"
#include "PeerProcess.h"
#include "ProftpdPeer.h"
#include "PyftpdPeer.h"
#include "SshdPeer.h"
#include "VsftpdPeer.h"
