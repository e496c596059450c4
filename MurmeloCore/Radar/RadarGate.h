#pragma once
// Seven conditions, set by the radar host, that say whether the radar runs and whether it may offer.
namespace murmelo {

struct RadarGate {
    bool radarOn = false;       // the "radar" setting is on
    bool modelReady = false;    // a transcription could start (local model usable, or the cloud chosen and configured)
    bool idle = true;           // the live session is idle
    bool screenLocked = false;
    bool screensAsleep = false;
    bool sessionActive = true;  // the user's login session is the active one
    bool requestOpen = false;   // an automation request is on screen or a start waits for sound

    // While false the radar is stopped.
    bool runs() const { return radarOn && modelReady; }
    // The detector's canOffer: false withdraws an open offer at the next evaluation.
    bool canOffer() const {
        return runs() && idle && sessionActive && !screenLocked && !screensAsleep && !requestOpen;
    }
    friend bool operator==(const RadarGate&, const RadarGate&) = default;
};

} // namespace murmelo
