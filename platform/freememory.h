#pragma once

// Hands the memory that the C library's allocator holds free back to the
// system. The allocator keeps what is freed for later use: after a transfer of
// megabytes, the buffers that Qt's HTTP threads freed in their own arenas
// would otherwise stay resident for the life of the process.
void releasefreememory();
