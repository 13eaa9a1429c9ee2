#pragma once

// Makes Qt's accessibility use this folder's interfaces for its controls (TLabel, TForm and
// the form's client area). Safe to call any number of times; the controls call it when made.
void installControlsAccessibility();
