// pictures: later
