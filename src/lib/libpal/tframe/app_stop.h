// LEAST FORM - REMOVE AT MERGE: the platform's signal handler hands the stop
// work to its own panic thread once it lands; until then the frame keeps
// this relay.
//
// The frame's stop thread. The platform's signal handler calls
// g_app.user_stop_proc in signal context, where logging (the logger's mutex
// may be held by the interrupted code), locking or exit() are unsafe. While
// the frame runs, user_stop_proc is a relay that only writes the signal
// number into a pipe; a thread of the frame reads it, logs, and calls the
// application's own stop callback, or ends the process with status 253 when
// the application has none.
#pragma once

// Starts the stop thread in this process and puts the relay in front of the
// application's callback; again after a fork (daemonizing), it starts a new
// thread in the child. 0, or -1 when no thread could be started (the
// application's callback then stays where it was, called as before).
int app_stop_arm(void);
// Stops the thread and gives user_stop_proc back to the application.
void app_stop_disarm(void);
