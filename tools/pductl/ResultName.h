#ifndef PDUCTL_RESULTNAME_H
#define PDUCTL_RESULTNAME_H

// The name of a result code as the public header spells it ("PDU_E_NO_DEVICE"), so a person
// can look it up; pdu_strerror gives the sentence.
const char* resultName(int code);

// pdu_get_switch returns the device's own "total" on success, which may be any number; only
// these codes mean that the states were not read.
bool switchReadFailed(int result);

#endif
