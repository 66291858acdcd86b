#include "ui/board/view.h"
