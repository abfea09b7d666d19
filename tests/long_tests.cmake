# Read by ctest after the discovered tests: the tests that take longest, with about the seconds each takes
# in the slowest tree. A fresh tree has no times of earlier runs, so ctest would start these where their
# turn comes, some of them last of all, and the run would end long after the others; with a cost they start
# first. Once a tree has run, ctest's own times take over.
set_tests_properties(Cards/QueryModesOnMixedHosts.EachReportModeRunsToItsEnd/32 PROPERTIES COST 70)
set_tests_properties(
  InstallMode.ABootChannelThatNeverAnswersFailsItsCheckAtTheBoundAndTheRunGoesOn
  Cards/InstallOnHostsOf.EveryCardIsInstalledVerifiedReportedAndKeptOnRecord/32
  QueryModes.GateEndingsAndTheirStatuses
  PROPERTIES COST 40)
set_tests_properties(
  Cards/QueryModesOnMixedHosts.EachReportModeRunsToItsEnd/8
  Cards/QueryModesOnMixedHosts.EachReportModeRunsToItsEnd/1
  QueryModes.Vt4CardsFailTheBootChannelCheckUnlessLeftOut
  PROPERTIES COST 35)
set_tests_properties(
  RedfishModeTest.AReplyOfTheWrongShapeFailsItsStepAndNamesTheReply
  RedfishModeTest.LocalIsoInstallRunsToTheInstalledSystemAndEjects
  RedfishModeTest.RemoteIsoInstallMountsTheAddressWithoutAServer
  RunnerTest.KillEndsOnlyInstallToolsWhoseArgumentIsTheChannel
  PROPERTIES COST 30)
set_tests_properties(
  Cards/InstallOnHostsOf.EveryCardIsInstalledVerifiedReportedAndKeptOnRecord/4
  RedfishModeTest.TextThePeerCouldNotEncodeLeavesTheReplyReadable
  PROPERTIES COST 25)
