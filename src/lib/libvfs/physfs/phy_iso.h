// The ISO 9660 archiver of the archive library: the reader of iso9660.h
// behind the library's archiver interface, registered for ".iso" in place of
// the library's own (which refuses ordinary images as corrupted).
#pragma once

// After PHYSFS_init: 1 when registered, 0 with the library's error code set.
int phy_iso_register(void);
// Why the archiver refused an image since the last reset ("" when it took
// it, did not find the ISO 9660 mark, or was not asked): the check the image
// failed. The archive driver opens archives one at a time, under its lock.
const char *phy_iso_refusal(void);
void phy_iso_refusal_reset(void);
