#pragma once
/* Names the floor program and the benchmark driver share. The floor has
   mutexes of its own, of the same form as the companion's, so that it never
   takes a companion's part, nor a companion its part; plain C, for both. */

#define FLOOR_MAIN_PROGRAM_MUTEX_NAME L"{8FEA1758-F47A-4908-8FDA-BF124DE81F8A}"
#define FLOOR_PRESENCE_MUTEX_NAME L"{0B82D523-CE3A-47FB-89C7-5BE81E202ABA}"

/* The hidden main window's class: the driver closes the floor through it. */
#define FLOOR_MAIN_WINDOW_CLASS L"TavrelFloorMain"
