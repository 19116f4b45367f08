// The host filter plug-in "Quorvel Tessora 3 Filter": its entry point, the
// selectors and the two host handles, and the state one call shares.
//
// The host calls the entry point on its main thread, one selector at a time:
// About, then for a run Parameters (a host may leave it out), Prepare,
// Start, Continue while a rectangle is non-empty, Finish. Every failure goes
// to the host's result; nothing is thrown out of the entry point.
#pragma once

#include <cstdint>

#include "hostfilter/hostfilter.h"
#include "ipclib/ipcrecords.h"

namespace qvplugin {

struct CQVProcess;

// The record of the current selector (null for About), the host's data slot
// and result. Set by every call of the entry point.
extern FilterRecord* gFilterRecord;
extern intptr_t* gDataHandle;
extern std::int16_t* gResult;
extern SPBasicSuite* sSPBasic;
// The locked contents of the parameters and data handles; null while the
// handles are not locked by the plug-in.
extern piParam* gParams;
extern std::int32_t* gData;
// The run's control record and editor process, while a run waits.
extern IPCParams* gIPCParams;
extern CQVProcess* gIPCProc;

void pluginMain(std::int16_t selector, void* record, intptr_t* data, std::int16_t* result);

void DoParameters();
void DoPrepare();
void DoContinue();
void DoFinish();

// Both handles locked into gParams and gData: false (result
// filterBadParameters or memFullErr) when a handle is missing or refused.
bool LockHandles();
void UnlockHandles();
bool CreateParametersHandle();
bool CreateDataHandle();
void InitParameters();
void InitData();

// 0 for an 8-bit document (bitmap or RGB), 1 for a 16-bit one (RGB48); -1
// for any other mode, with the result filterBadMode.
int is16Bits();

int ReadRegistryParameters();
int WriteRegistryParameters();

}  // namespace qvplugin
