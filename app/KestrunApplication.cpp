#include "KestrunApplication.h"

#include "SettingsFileCheck.h"

#include <BinaryData.h>

namespace
{
    juce::AudioIODeviceCallback& frameworkDeviceCallback (juce::StandalonePluginHolder& holder);

    // The framework's holder registers its own device callback (its block-size enforcer, which
    // leads to the input mute and the processor player) and keeps it private. An explicit
    // instantiation may name a private member; this one lets the application put the guard in
    // front of that callback instead of copying the whole holder.
    template <auto callbackMember>
    struct FrameworkDeviceCallbackAccess
    {
        friend juce::AudioIODeviceCallback& frameworkDeviceCallback (juce::StandalonePluginHolder& holder)
        {
            return holder.*callbackMember;
        }
    };

    template struct FrameworkDeviceCallbackAccess<&juce::StandalonePluginHolder::maxSizeEnforcer>;

    // The window takes its resizable border only after placing itself, which can push its right
    // and bottom edges past the screen; this pulls it back inside the display it is on.
    void keepInsideUserArea (juce::Component& window)
    {
        const auto bounds = window.getBounds();

        if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (bounds))
        {
            const auto area = display->userArea;
            window.setTopLeftPosition (juce::jlimit (area.getX(), juce::jmax (area.getX(), area.getRight() - bounds.getWidth()), bounds.getX()),
                                       juce::jlimit (area.getY(), juce::jmax (area.getY(), area.getBottom() - bounds.getHeight()), bounds.getY()));
        }
    }
}

KestrunApplication::KestrunApplication()
{
    juce::PropertiesFile::Options options;
    options.applicationName = getApplicationName();
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
#if JUCE_LINUX || JUCE_BSD
    options.folderName = "~/.config";
#else
    options.folderName = "";
#endif
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    // The settings are written by a SettingsFileWriter, which checks that they reach the disk.
    options.doNotSave = true;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    appProperties.setStorageParameters (options);

    // The window's holder mutes the input unless the settings say otherwise; an amplifier
    // that starts silent looks broken, so a missing entry means "not muted".
    settingsDefaults.setValue ("shouldMuteInput", false);
}

const juce::String KestrunApplication::getApplicationName() { return JucePlugin_Name; }

const juce::String KestrunApplication::getApplicationVersion() { return JucePlugin_VersionString; }

bool KestrunApplication::moreThanOneInstanceAllowed() { return true; }

void KestrunApplication::anotherInstanceStarted (const juce::String&) {}

void KestrunApplication::initialise (const juce::String&)
{
    // Whatever the settings file holds, the window opens: what cannot be used counts as missing.
    SettingsFileCheck::removeIfUnsafe (appProperties.getStorageParameters().getDefaultFile());
    auto* settings = appProperties.getUserSettings();
    settingsWriter = std::make_unique<SettingsFileWriter> (*settings, appProperties.getStorageParameters().millisecondsBeforeSaving);
    SettingsFileCheck::removeUnusableEntries (*settings);
    settings->setFallbackPropertySet (&settingsDefaults);

    // The holder opens the saved device while it is being built, before the guard can be put in
    // place, and a device may hand over missing channels in its very first callbacks. So the
    // holder is shown a set-up that names no device, and the saved one is opened afterwards.
    const auto savedSetup = settings->getXmlValue ("audioSetup");
    const juce::XmlElement noDevice ("DEVICESETUP");
    settings->setValue ("audioSetup", &noDevice);

    mainWindow = std::make_unique<KestrunWindow> (getApplicationName(),
                                                  juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                                                  settings);

    if (savedSetup != nullptr)
        settings->setValue ("audioSetup", savedSetup.get());
    else
        settings->removeValue ("audioSetup");

    openAudioDeviceBehindGuard (savedSetup.get());
    impulseResponseMemory = std::make_unique<ImpulseResponseMemory> (*mainWindow, *settings);
    keepInsideUserArea (*mainWindow);

    // The icon the desktop shows for the window; the title bar stays as the framework draws it.
    if (auto* peer = mainWindow->getPeer())
        peer->setIcon (juce::ImageCache::getFromMemory (BinaryData::kestrun256_png, BinaryData::kestrun256_pngSize));
    mainWindow->setVisible (true);
}

void KestrunApplication::openAudioDeviceBehindGuard (const juce::XmlElement* savedSetup)
{
    auto& holder = *mainWindow->pluginHolder;
    auto& deviceManager = holder.deviceManager;
    auto& frameworkCallback = frameworkDeviceCallback (holder);

    deviceGuard = std::make_unique<DeviceCallbackGuard> (frameworkCallback);
    deviceManager.removeAudioCallback (&frameworkCallback);
    deviceManager.addAudioCallback (deviceGuard.get());

    // As the holder would have: the saved set-up, or the default devices when there is none or
    // it cannot be opened. An error leaves the app without a device until the user picks one.
    if (savedSetup != nullptr)
        deviceManager.initialise (holder.getNumInputChannels(), holder.getNumOutputChannels(), savedSetup, true);
    else
        deviceManager.initialiseWithDefaultDevices (holder.getNumInputChannels(), holder.getNumOutputChannels());
}

void KestrunApplication::shutdown()
{
    // The device stops while the whole callback path still exists; the set-up the holder stores
    // on deletion is the one last chosen, not the closed state.
    if (mainWindow != nullptr)
    {
        auto& deviceManager = mainWindow->pluginHolder->deviceManager;
        deviceManager.closeAudioDevice();
        deviceManager.removeAudioCallback (deviceGuard.get());
        impulseResponseMemory->store();
    }

    impulseResponseMemory = nullptr;
    mainWindow = nullptr;
    deviceGuard = nullptr;

    // There is no window left to show a failure in.
    if (settingsWriter != nullptr)
        if (const auto saved = settingsWriter->saveIfNeeded(); saved.failed())
            juce::Logger::writeToLog (saved.getErrorMessage());

    settingsWriter = nullptr;
}

void KestrunApplication::systemRequestedQuit()
{
    if (mainWindow != nullptr)
        mainWindow->pluginHolder->savePluginState();

    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
    {
        juce::Timer::callAfterDelay (100, [] {
                                         if (auto* app = juce::JUCEApplicationBase::getInstance())
                                             app->systemRequestedQuit(); });
    }
    else
    {
        quit();
    }
}

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new KestrunApplication();
}
