import Marlune

// Route "/onboarding".
RouteView {
    objectName: "OnboardingScreen"
    heading: "Welcome to Marlune"
}
