// The probe recorder's log: one implementation file per system.
#pragma once

// Appends `line` to the file at `path`, made if missing, in one write to
// the file's end, so that lines written at once by many threads never mix.
// A line that cannot be written is dropped.
void append_line(const char* path, const char* line);
