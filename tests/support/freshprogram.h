#pragma once

// The program as it starts, for a test that begins here: every program-wide
// variable at its initial value, the service settings at their compiled-in
// defaults (as a program without service.ini reads them) and no test seam
// installed. What a test needs besides, it sets after this.
void freshprogram();
