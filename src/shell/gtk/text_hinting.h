#pragma once
// How the web views fit text to the pixel grid when the desktop does not say.
namespace zonvo {

// Call once after GTK is up and before the first web view exists.
void choose_text_hinting();

}  // namespace zonvo
