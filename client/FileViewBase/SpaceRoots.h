#pragma once

#include "CairnInfo.h"

// The roots of the company space and of the personal space: name, parent 0,
// the space flag, owner's rights, and the session's root id (the account's
// share_home or private_home, read from the session on the calling thread).
// Other fields are left as they are. The file-type pictures come from the one
// icon table in the program's base (FileIconStyle.h).
void FillShareSpaceRootInfo(CairnInfo& record);
void FillPersonalSpaceRootInfo(CairnInfo& record);
