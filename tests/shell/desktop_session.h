#pragma once
// What the test programs that run the shell in a desktop session share beside their main()
// (desktop_session.cpp).

#include "context/app_context.h"

namespace sorvenda::shell {

// The application's context over the embedded page, built once per program.
const context::AppContext& test_context();

}  // namespace sorvenda::shell
