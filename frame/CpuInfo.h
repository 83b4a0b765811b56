#pragma once

// Processor facts recorded by API_Init. One implementation file per platform.

// Number of online processors; a negative answer counts as 1.
int GetCPUCount();
// Platform letter sent at login: 'H' Linux on a Hygon processor, 'L' other
// Linux, 'W' Windows.
char GetCpuVendor();
