// The one type WebView2.h takes from the Windows SDK's EventToken.h, which MinGW lacks.
// Put this folder on the include path of code that includes WebView2.h.
#pragma once

#ifndef __eventtoken_h__
#define __eventtoken_h__

typedef struct EventRegistrationToken {
  __int64 value;
} EventRegistrationToken;

#endif
