#pragma once

// SIGTERM, SIGINT and SIGHUP close the main window as the user's close does,
// so the shut-down saves the settings and contacts and wipes the temporary
// folder; a signal while the shut-down runs lets it go on. A signal that the
// starting process ignores (nohup) stays ignored. Call once, after the
// application object is made and before the main window.
void closeonstopsignals();
