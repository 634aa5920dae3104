#pragma once
// The program's look outside its forms: the Fusion style and the program's
// font. main() applies it at start-up, and so do the tests that picture the
// program's windows, so their pictures show what the operator sees. The
// colours and pictures come with the main window's style sheet, which every
// other window inherits as its child.

void applyAppStyle();
