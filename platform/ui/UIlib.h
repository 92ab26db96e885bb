#pragma once
// The window library: include this one header.
#include "ui/UICommonControls.h"
#include "ui/UIContainer.h"
#include "ui/UIControl.h"
#include "ui/UIDefs.h"
#include "ui/UIDlgBuilder.h"
#include "ui/UIList.h"
#include "ui/UIManager.h"
#include "ui/UIRender.h"
#include "ui/UIResource.h"
#include "ui/UITreeView.h"
#include "ui/UIWindow.h"
