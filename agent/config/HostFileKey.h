#pragma once

class CEncryption;

// Puts the key and IV of "host.conf" on the encryption object. They are built
// at run time from this machine's hardware address and never stored, so the
// file can be read only on the machine that wrote it.
void SetHostFileKey(CEncryption& encryption);
