// controls are added here
