// The names this code gives to things that the protocol, the stored files or the system's first
// design call after the computer it ran on. The code says "computer" and names applications by
// their desktop entry; the names on the right stay wherever a device or a stored file sees
// them. Nothing here is compiled: it is the one list to look a name up in.
//
// Code name                         Original name          Where the original still appears
// --------------------------------  ---------------------  --------------------------------------
// AppModel, ModelEnvironment        MacModel, …Environment  nowhere
// ComputerInfo, FrameType::         MacInfo, macInfo       nowhere: frame type 9 and its bytes
//   computerInfo, encode/decode…                              ("address\nname") are unchanged
// PairComputerKey, kComputerKey     PairMacKey, macKey     nowhere: pair message type byte 2
// PairComputerStatus,               PairMacStatus,         nowhere: pair message type byte 4;
//   kComputerStatus                   macStatus              docs and the simulator say macStatus
// SecureChannel(…, isComputer)      isMac                  nowhere: direction byte 1 = computer
// computerPublicKey, computerName,  macPublicKey, macName  the simulator's identity file keeps the
//   PairingClient::handleComputerKey  handleMacKey           key "macName"
// ReceiverCore::kPairingAccount     —                      keychain account "macDevices" (and
//                                                            "macDevicesForgotten"): stored data
// macID, LinkKeys::toMac,          macID, toMac,          kept as they are: the pair message
//   kToMacLabel, kMacIDKey            kToMacLabel            field, the stored JSON keys "macID"
//                                                            and "toMac", the settings key "macID"
//                                                            and the HKDF label "quorell-to-mac"
// desktopEntryID, entryID,          bundleIdentifier,      the stored profile key "appBundleID"
//   appEntryID, resolvedEntryID,      bundleID, appBundleID,   (settings files carry it)
//   ownEntryID, displayName           resolvedBundleID,
//                                     localizedName
// AppModel::kOwnDesktopEntryID      kBundleID              nowhere
// BluetoothChannel                  Link (transport/)      nowhere
// BluetoothSession, …Events,        PeripheralManager,     nowhere
//   AdapterState                      its delegate,
//                                     BluetoothPower
// FrameRouter (src/receiver/)       AudioSink (src/link/)  nowhere
// MicRouting's "computer's          "Mac microphone"       nowhere
//   microphone"
// —                                 "Quorell Mac is        the HTTP receiver's answer to GET /:
//                                     listening"             devices look for this text
// DictationProfiles::               "Диктовка macOS"       the former built-in profile's stored
//   kFormerBuiltInName                                       name, recognised when settings load
// Shortcut::keyCode values          the same               the first design's virtual key numbers:
//                                                            stored shortcuts and the devices'
//                                                            profile lists carry them
#pragma once
