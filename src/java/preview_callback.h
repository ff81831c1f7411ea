// The preview callback that the Java auto-capture hands to QVD300AutoCapture:
// it passes each frame to the static Java method
// QVD300.QVD300API.QVD300AutoCaptureCallBack(byte[]).
#pragma once

extern "C" {
// A copy of the output-size image goes to Java. Works on any thread: one the
// VM does not know is attached for the call and detached again.
void callback_handler(unsigned char* image);
}
