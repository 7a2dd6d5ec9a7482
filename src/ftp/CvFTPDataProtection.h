#pragma once
// Outcome of the PBSZ/PROT negotiation after login: which protection the data channel ends up with
// and whether the login may continue.
//
//   PBSZ      PROT      smart setup  taken as    requested clear  requested protected
//   any       accepted  any          requested   continue         continue
//   accepted  failed    any          clear       continue         error
//   failed    failed    set          protected   error            continue
//   failed    failed    not set      clear       continue         error

struct TKvDataProtectionOutcome {
  bool Protected = false;  // the data channel is taken as protected
  bool Continue = true;    // false: "Server does not support requested data channel protection mode"
};

inline TKvDataProtectionOutcome CvDataProtectionOutcome(bool pbszAccepted, bool protAccepted, bool smartSetup,
                                                        bool requestProtected) {
  bool taken;
  if (protAccepted) taken = requestProtected;
  else if (pbszAccepted) taken = false;
  else taken = smartSetup;
  return {taken, taken == requestProtected};
}
