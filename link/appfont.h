#pragma once
// The program's own font, set once at start-up (and by tests that build
// windows without main()). The fixed sizes of the forms were laid out for
// Arial-metric text; Debian's default sans face (DejaVu Sans) is wider.

// Maps "Arial" onto Liberation Sans (same metrics) and makes Liberation Sans
// the application font, keeping the platform's point size.
void applyAppFont();
