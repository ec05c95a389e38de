// Every setting that the "Properties" dialog shows and the Config table keeps, compared field
// by field: a saved unit's properties, read back or as the unit holds them, against what the
// operator typed. (The stress test flag is kept as StressTest rows: callers check it there.)
#pragma once

#include "config/Properties.h"

#include <gtest/gtest.h>

namespace zv::test {

inline void ExpectDialogSettings(const TProperties& actual, const TProperties& expected) {
  // Machine
  EXPECT_EQ(actual.MachineModel, expected.MachineModel);
  EXPECT_EQ(actual.LoadNumber, expected.LoadNumber);
  EXPECT_EQ(actual.DisplayNumber, expected.DisplayNumber);
  EXPECT_EQ(actual.MachineGroup, expected.MachineGroup);
  EXPECT_EQ(actual.MachineName, expected.MachineName);
  // Chucks
  EXPECT_EQ(actual.Chuck1Type, expected.Chuck1Type);
  EXPECT_EQ(actual.Chuck1Desc, expected.Chuck1Desc);
  EXPECT_EQ(actual.Chuck1Image, expected.Chuck1Image);
  EXPECT_EQ(actual.EmptyChuck2, expected.EmptyChuck2);
  EXPECT_EQ(actual.Chuck2Type, expected.Chuck2Type);
  EXPECT_EQ(actual.Chuck2Desc, expected.Chuck2Desc);
  EXPECT_EQ(actual.Chuck2Image, expected.Chuck2Image);
  EXPECT_EQ(actual.EmptyChuck1, expected.EmptyChuck1);
  // Control
  EXPECT_EQ(actual.Host, expected.Host);
  EXPECT_EQ(actual.FilePath, expected.FilePath);
  EXPECT_EQ(actual.DriveLetter, expected.DriveLetter);
  EXPECT_EQ(actual.RemoteAccess, expected.RemoteAccess);
  EXPECT_EQ(actual.SendPause, expected.SendPause);
  EXPECT_EQ(actual.Workgroup, expected.Workgroup);
  EXPECT_EQ(actual.MapNetworkDrive, expected.MapNetworkDrive);
  // Broadcast
  EXPECT_EQ(actual.ProtocolLevel, expected.ProtocolLevel);
  // Loading
  EXPECT_EQ(actual.Prepare, expected.Prepare);
  EXPECT_EQ(actual.MacroPath, expected.MacroPath);
  EXPECT_EQ(actual.AccessSignal, expected.AccessSignal);
  EXPECT_EQ(actual.ArmInMachineSignal, expected.ArmInMachineSignal);
  EXPECT_EQ(actual.BadClampSignal, expected.BadClampSignal);
  // Options
  EXPECT_EQ(actual.UnloadLastPallet, expected.UnloadLastPallet);
  EXPECT_EQ(actual.UploadPrograms, expected.UploadPrograms);
  EXPECT_EQ(bool{actual.RotaryControl}, bool{expected.RotaryControl});
  EXPECT_EQ(actual.AssumeError, expected.AssumeError);
  EXPECT_EQ(actual.PrepareAndWait, expected.PrepareAndWait);
  EXPECT_EQ(actual.CustomImage, expected.CustomImage);
  // PMDC
  EXPECT_EQ(actual.MdcLink, expected.MdcLink);
  EXPECT_EQ(actual.MdcHost, expected.MdcHost);
  EXPECT_EQ(actual.MdcPort, expected.MdcPort);
  EXPECT_EQ(actual.MdcSwitches, expected.MdcSwitches);
  EXPECT_EQ(actual.MdcCodes, expected.MdcCodes);
  EXPECT_EQ(actual.MdcParams, expected.MdcParams);
}

}  // namespace zv::test
